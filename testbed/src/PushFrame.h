// What the push server needs of the frame codec beyond the public part.
#pragma once

#include <string>

#include "testbed/PushServer.h"

namespace testbed {

std::string MalformedPushFrame(const std::string& passPhrase, MalformedFrame kind);

}  // namespace testbed
