/*
 * Hands the command line to the probe helper and exits with its result.
 */
#include "platform/http/probe_helper.h"

int main(int argc, char** argv) { return http::probe_helper_main(argc, argv); }
