#include "application/proxy_information.h"

ProxyInformation const ProxyInformation::instance;

ProxyInformation::ProxyInformation() {
  _fetchProxyAutoConfigURL(*this);
  _fetchManualProxy(*this);
  _fetchProxyBypassList(*this);
}

// The null implementation: nothing is asked, nothing is filled in.
void ProxyInformation::_fetchProxyAutoConfigURL(ProxyConfig&) {}
void ProxyInformation::_fetchManualProxy(ProxyConfig&) {}
void ProxyInformation::_fetchProxyBypassList(ProxyConfig&) {}
