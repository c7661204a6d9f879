// A parent process for the broker that does nothing until it is killed.
#include <windows.h>

int main() {
    ::Sleep(INFINITE);
    return 0;
}
