// The desktop client.

#include "lib/start/run.h"

int main(int argc, char** argv) { tolmare::lib::run(argc, argv); }
