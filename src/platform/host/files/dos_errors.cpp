/*
 * Translates the errno of a failed Linux call into a DOS error with a single switch, folding
 * several host causes into one DOS code; the caller passes the errno value in, and no state is
 * kept.
 */
#include "platform/host/files/dos_errors.h"

#include <cerrno>

namespace host {

pc::DosError DosErrorFromErrno(int error) {
  using pc::DosError;
  switch (error) {
    case 0:
      return DosError::kNone;
    case ENOENT:
      return DosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosError::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return DosError::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    case ENOMEM:
      return DosError::kNotEnoughMemory;
    case EBADF:
      return DosError::kInvalidHandle;
    case EIO:
      return DosError::kReadFault;
    default:
      // An errno without a case of its own, ENOSPC for instance, still yields an error and never
      // kNone.
      return DosError::kGeneralFailure;
  }
}

}  // namespace host
