#pragma once
// The installed version of a Debian package, asked of dpkg-query by argv
// (nothing of the name reaches a shell): the first word of its answer, at
// most 19 characters; "" when the package is not installed or the query
// cannot run.
#include <string>

std::string installedPackageVersion(const char* package);
