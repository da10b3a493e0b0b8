// Web addresses as the services accept them. Internal to the services.
#pragma once
#include <QUrl>

#include "runtime/text.h"

namespace rt::detail {

// An http or https address with a host, or an empty QUrl. A host in GBK takes its
// international (ACE) form; elsewhere GBK bytes are percent-encoded as they are and blanks
// become %20; control characters make the text no address.
QUrl web_address(const Text& address);

}  // namespace rt::detail
