# The layers of common/src (one folder each, built as the static library common_<layer>) and
# the layers each one may use, lowest first. A layer includes headers of, and links, only the
# layers listed for it; cmake/LayerCheck.cmake rejects a table with a cycle at configure time,
# and the test Layers.IncludesFollowTheTable checks the includes of every layer against it.
#   "<layer>: <used layer> ..."
set(STONEWICK_LAYER_TABLE
  "filesystem:"
  "utils: filesystem"
  "reflection: utils"
  "logging: filesystem utils reflection"
  "platform: filesystem"
  # The report streams: they forward to the sink the report client installs when it starts.
  "sentry: filesystem utils reflection logging"
  "net: utils logging platform sentry"
  # The error-report client posts its reports over the network queue.
  "report_client: utils reflection logging platform sentry net"
  "trovel: filesystem utils reflection logging sentry")
