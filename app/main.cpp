// scrivo: the tray program.
#include "app/my_app.h"
#include "app/toolkit_start.h"
#include "platform/memory.h"

#ifdef _WIN32
wxIMPLEMENT_APP(ovik::pcsign::MyApp);
#else
wxIMPLEMENT_APP_NO_MAIN(ovik::pcsign::MyApp);

// Outside Windows the program supplies its own main, limiting heap arenas and deferring toolkit GL
// before wxEntry starts the toolkit.
int main(int argc, char** argv) {
    ovik::pcsign::platform::limitHeapArenas();
    ovik::pcsign::deferToolkitGl();
    return wxEntry(argc, argv);
}
#endif
