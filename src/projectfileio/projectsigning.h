// Signing of block files. A project asks the signing service for a signature with a request
// (GenerateKey): its 32-byte project hash and the Ed25519 public key of the key pair seeded
// with that hash, both in base64, joined by ":". The service answers with a signature file of
// four base64 fields joined by ":": the hash, that key, the service's Ed25519 signature of the
// hash and an opaque field. Sign checks the answer and rewrites the project as signed; a
// project may also sign itself with the engine's own key.
//
// The rewrite never touches the file in place: a new file "<name>.vxg.signing" is written
// (records rescrambled for the new key, dead index generations dropped, the metadata archive
// embedded), read back and checked, flushed, and only then renamed over the block file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

namespace ProjectIO
{
// True when the block file's flags hold IO_SIGNED or IO_SELF_SIGNED. An Imaris file gives
// false; a path that does not resolve: the assertion "Project file is invalid" and false.
bool IsProjectSigned(const boost::filesystem::path& project);

// The request text of a complete block-file project, also written to "<name>_request.txt" in
// outputDirectory (made absolute; when it is no directory, the bare name in the working
// directory). An unresolvable path, an Imaris file or an incomplete block file: the assertion
// "Project file is invalid" and "".
std::string GenerateKey(const boost::filesystem::path& project,
                        const boost::filesystem::path& outputDirectory);

// Applies a signature file (an empty path: the project signs itself). Failures show their
// message in an error box, or raise the assertion "Project file is invalid", and return false,
// tested in this order: "No such signature file could be found.", "The specified file is not a
// valid signature.", the project does not resolve to a complete block file, "This project has
// already been signed.", "The specified signature is not for this project.", "The specified
// signature is broken.". A project open anywhere is not rewritten.
bool Sign(const boost::filesystem::path& project, const boost::filesystem::path& signatureFile);
bool Sign(const boost::filesystem::path& project);

// The signing service's Ed25519 public key that service signatures are verified with: a
// setting of the host, passed in here. Without one (the default) no service signature
// verifies.
void SetSigningServiceKey(const std::array<uint8_t, 32>& publicKey);
void ClearSigningServiceKey();
} // namespace ProjectIO
