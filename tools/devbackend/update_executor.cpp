// tolvar_update: the stand-in update executor that the stand-in backend
// serves as /app/update.exe. It records that it ran and with which
// arguments (record.h) and ends: what a real executor does with the update
// resource beside it is not the program's business.
#include "devbackend/record.h"

int main(int argc, char** argv) { return devbackend::RecordRun(argc, argv); }
