// The plug-in's side of the host interface, linked into every plug-in: the
// exports "tessera_abi" (the interface mark the host compares with its own)
// and "tessera_services" (the host's services table), and this module's log
// built on that table. Each plug-in carries its own copy.
#pragma once
#include "common/log.h"
#include "tessera/plugin.h"

namespace tessera::plugin {

// The services the host handed to this module; null before that (a module
// driven directly by a test or a tool).
const HostServices* services();
// Lines go to the host's log with their mark as severity; before the host
// hands its services over they are dropped.
Log& log();
// The message base operation bound to a command word ("postmessage", ...);
// null when the host has none or no plug-in offers it.
MessageOperationFn message_operation(const char* word);

}  // namespace tessera::plugin
