// A DLL that another one imports from: the stand-in for a DLL that the web
// view library needs and that System32 lacks.
extern "C" __declspec(dllexport) int tolvar_stub_value() { return 7; }
