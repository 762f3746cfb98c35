#pragma once

namespace devlift {

// How a device session is secured (explicit FTPS). Auto: TLS where the
// device offers it, and always with a device once seen with TLS.
enum class TlsMode { Auto, Required, Off };
const char* TlsModeName(TlsMode mode);  // "auto", "required", "off"

}  // namespace devlift
