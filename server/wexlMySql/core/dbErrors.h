#pragma once
// MySQL error numbers the database methods act on. MariaDB's InnoDB reports a
// missing parent row as 1452 and a still-referenced row as 1451 where older
// servers said 1216 and 1217; the tests below accept both.

namespace dberr {

constexpr unsigned int kDuplicateKey = 1062;
constexpr unsigned int kNoReferencedRowOld = 1216;
constexpr unsigned int kRowIsReferencedOld = 1217;
constexpr unsigned int kReadOnly = 1290;
constexpr unsigned int kRowIsReferenced = 1451;
constexpr unsigned int kNoReferencedRow = 1452;
constexpr unsigned int kServerGone = 2006;
constexpr unsigned int kServerLost = 2013;
constexpr unsigned int kServerLostExtended = 2055;

inline bool isDuplicateKey(unsigned int n) { return n == kDuplicateKey; }
inline bool isMissingParent(unsigned int n) { return n == kNoReferencedRowOld || n == kNoReferencedRow; }
inline bool isStillReferenced(unsigned int n) { return n == kRowIsReferencedOld || n == kRowIsReferenced; }
inline bool isReadOnly(unsigned int n) { return n == kReadOnly; }
// The session is gone: 2006 when the client notices before sending (or the
// object has no open session), 2013 and 2055 when the connection drops while
// a statement runs or waits (a stopped server, a read that timed out).
inline bool isSessionLost(unsigned int n) { return n == kServerGone || n == kServerLost || n == kServerLostExtended; }
// A number the server (1000-1999) or the client library (2000-2999) gives.
inline bool isDatabaseError(unsigned int n) { return n >= 1000 && n < 3000; }

}  // namespace dberr

// Result codes that several database methods hand back to their callers (and
// so onto the wire); codes that only one method uses stay beside it.
constexpr int ERROR_TERRITORY_DOESNT_EXIST = -47;
