#pragma once
// Makes a folder tree on the peer server equal to a local one over one SSH
// session: remote folders and files that the local tree lacks are removed,
// missing folders made, every local file sent (regular files only: links are
// neither followed nor sent). Names travel single-quoted, so no name can run
// or remove anything else.
#include <set>
#include <string>

// `localDir` is the tree here, `remoteDir` the same tree's path on the peer
// (dotted IPv4 `peer`), logged in as root by the pair's key pair
// (sshSession.h). The entries directly below the tree named in `skipped` are
// left alone on both sides: nothing of them is sent, listed or removed. 0
// when the trees are equal; -1 (said why on standard output) when the local
// tree could not be listed (nothing removed then), the session failed, a
// remote command failed or a file did not arrive.
int folderSync(const std::string& localDir, const std::string& remoteDir, const std::string& peer,
               const std::set<std::string>& skipped = {});
