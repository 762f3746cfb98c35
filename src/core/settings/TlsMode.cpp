/*
 * Turns a session mode into its settings word; a value outside the enum gives "auto".
 */
#include "settings/TlsMode.h"

namespace devlift {

const char* TlsModeName(TlsMode mode) {
  switch (mode) {
    case TlsMode::Required:
      return "required";
    case TlsMode::Off:
      return "off";
    case TlsMode::Auto:
      break;
  }
  return "auto";
}

}  // namespace devlift
