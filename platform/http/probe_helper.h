// The process that makes one probe: started by ProbeClient (probe.cpp) with
// the options on its command line, it reads the trust anchors, then waits
// for one address on standard input, requests it and writes one answer line
// on standard output before it ends:
//
//   <helper> <time-out in ms> <redirects followed> [<CA bundle>]
//   in:  <address>\n
//   out: status <code> <µs to connect> <µs to secure>\n  |  error <what went wrong>\n
//
// libcurl and OpenSSL live in this process alone: the program that starts
// it never maps them, and whatever a server sends is parsed here.
#pragma once

namespace http {

// The whole helper; main() only calls it. Returns the exit status.
int probe_helper_main(int argc, char** argv);

}  // namespace http
