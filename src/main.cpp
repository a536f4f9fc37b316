/*
 * Starts the application through lumvane::run, which never returns.
 */
#include "src/run.h"

int main() { lumvane::run(); }
