/*
 * Hands the command line to RunDevlift and returns its exit code.
 */
#include "DevliftApplication.h"

int main(int argc, char** argv) { return devlift::gui::RunDevlift(argc, argv); }
