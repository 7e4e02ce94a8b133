// zelk_desktop: the desktop client.
#include "clients/desktop/src/shell/application.h"

int main(int argc, char** argv) { return zelk::desktop::RunApp(argc, argv, {}); }
