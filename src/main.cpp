#include "src/shell/run.h"

int main() { lumvane::run(); }
