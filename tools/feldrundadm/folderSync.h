#pragma once
// Makes a folder tree on the peer server equal to a local one over one SSH
// session: remote folders and files that the local tree lacks are removed,
// missing folders made, every local file sent. Names travel single-quoted,
// so no name can run or remove anything else.
#include <string>

// `localDir` is the tree here, `remoteDir` the same tree's path on the peer
// (dotted IPv4 `peer`), logged in as the system user with `password` (empty:
// by key). 0 when the trees are equal; -1 (said why on standard output) when
// the local tree could not be listed (nothing removed then), the session
// failed, a remote command failed or a file did not arrive.
int folderSync(const std::string& localDir, const std::string& remoteDir, const std::string& peer,
               const std::string& password);
