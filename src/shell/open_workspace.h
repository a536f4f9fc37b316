// The launcher's hand-over: one HTTPS probe of the application URL, then the
// calling web view goes there.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/http/probe.h"

namespace lumvane {

// What the hand-over asks for the application URL's status.
class WorkspaceProbe {
 public:
  virtual ~WorkspaceProbe() = default;
  virtual base::Result<int> get_status(const std::string& url) = 0;
};

// Builds a fresh probe for one call; a failure is "could not prepare".
using ProbeFactory = base::Result<std::unique_ptr<WorkspaceProbe>> (*)(const http::ProbeOptions&);

// The probe on the helper process of platform/http; what every call uses
// unless swapped.
base::Result<std::unique_ptr<WorkspaceProbe>> http_probe(const http::ProbeOptions& options);

// Swaps the factory (tests script the network with it); returns the one
// that was in place.
ProbeFactory set_probe_factory(ProbeFactory factory);

// 15 seconds for the whole request, at most 3 redirects followed; the helper
// executable installed with this one.
http::ProbeOptions workspace_probe_options();

// Where the probe's helper is: beside the executable (a build tree), else in
// the installation's libexec folder (../libexec/lumvane from the executable's).
std::filesystem::path probe_helper_path();

// Starts the probe's helper, so that its libraries and trust anchors are
// ready before the launcher calls; returns at once, and sends nothing.
void prepare_workspace_probe();

}  // namespace lumvane
