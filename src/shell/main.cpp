#include "shell/station_main.h"

int main(int argc, char* argv[]) { return run_station(argc, argv); }
