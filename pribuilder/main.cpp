// pribuilder: a Visual Studio project file in, a qmake include file out.
#include "pribuilder/pri_builder.h"

int main(int argc, char** argv) { return pribuilderMain(argc, argv); }
