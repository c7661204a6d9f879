// The module's code is scrivo_p11; its one export, C_GetFunctionList, is taken from there at link
// time (see CMakeLists.txt).
