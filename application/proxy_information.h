// The machine's proxy configuration as the launcher sees it. This build has no way to ask the
// system, so the process-wide instance stays empty for the whole run. Created during static
// initialisation and only read afterwards: safe to read from any thread.
#pragma once

#include <string>

struct ProxyConfig {
  std::string autoConfigUrl;
  std::string manualProxy;
  std::string bypassList;
  std::string proxyHost;
  std::string proxyPort;
};

class ProxyInformation : public ProxyConfig {
 public:
  static ProxyInformation const instance;

  // Runs the three fill operations, which leave every field empty.
  ProxyInformation();

 private:
  static void _fetchProxyAutoConfigURL(ProxyConfig& config);
  static void _fetchManualProxy(ProxyConfig& config);
  static void _fetchProxyBypassList(ProxyConfig& config);
};
