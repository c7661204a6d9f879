// scrivo: the tray program.
#include "app/my_app.h"

wxIMPLEMENT_APP(ovik::pcsign::MyApp);
