// The pair key's line in root's authorized_keys as setip leaves it: from the
// peer's address only and restricted, one line of its comment, none without
// a peer, the operator's own lines untouched; nothing changed where this
// file root has no key installed. A keys file in a temporary folder stands
// for root's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pairKeyLine.h"
#include "tempTree.h"

namespace {

// Each case puts a keys file, and mostly the public key, into a temporary tree, calls
// authorizePairKey with a peer and the path of the keys file, and compares the whole file
// afterwards. The key itself is not an argument, so its text in the result can only come from the
// tree. Whole contents are compared, so order, duplicates and the final newline count too.
const std::string kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFakeFakeFakeFakeFakeFakeFakeFakeFakeFake feldrund-pair";
const std::string kOperatorLine = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOperatorsOwnKey operator@desk";

std::string content(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct KeyCase {
    const char* name;
    std::string before;
    const char* peer;
    std::string after;
};

class PairKeyLine : public ::testing::TestWithParam<KeyCase> {};

// Repeats the text of kKey behind the options; a change to one needs the same change in the other,
// or the expected lines no longer match.
const std::string kLineFor1 =
    "restrict,from=\"10.0.0.1\" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFakeFakeFakeFakeFakeFakeFakeFakeFakeFake "
    "feldrund-pair";

TEST_P(PairKeyLine, LetsTheKeyInFromThePeerOnly)
{
    const KeyCase& c = GetParam();
    TempTree tree;
    tree.file("opt/Calvorin/tpw2600/feldrund/ssh/id_ed25519.pub", kKey + "\n");
    tree.file("root/.ssh/authorized_keys", c.before);
    const std::string keys = tree.path("root/.ssh/authorized_keys");
    EXPECT_EQ(authorizePairKey(c.peer, keys), "");
    EXPECT_EQ(content(keys), c.after);
    struct stat st{};
    ASSERT_EQ(stat(keys.c_str(), &st), 0);
    // The mode is checked only where the content had to change; otherwise it may still be the one
    // the test file was created with.
    if (c.before != c.after) EXPECT_EQ(st.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairKeyLine,
    ::testing::Values(
        KeyCase{"peer_set_first", kOperatorLine + "\n", "10.0.0.1", kOperatorLine + "\n" + kLineFor1 + "\n"},
        KeyCase{"unrestricted_line_of_an_earlier_run", kKey + "\n" + kOperatorLine + "\n", "10.0.0.1",
                kOperatorLine + "\n" + kLineFor1 + "\n"},
        KeyCase{"peer_changed", kLineFor1 + "\n" + kOperatorLine + "\n", "10.0.0.9",
                kOperatorLine + "\n" +
                    "restrict,from=\"10.0.0.9\" ssh-ed25519 "
                    "AAAAC3NzaC1lZDI1NTE5AAAAIFakeFakeFakeFakeFakeFakeFakeFakeFakeFake feldrund-pair\n"},
        KeyCase{"unchanged", kOperatorLine + "\n" + kLineFor1 + "\n", "10.0.0.1",
                kOperatorLine + "\n" + kLineFor1 + "\n"},
        KeyCase{"two_lines_become_one", kKey + "\n" + kLineFor1 + "\n", "10.0.0.1", kLineFor1 + "\n"},
        KeyCase{"no_peer_any_more", kOperatorLine + "\n" + kLineFor1 + "\n", "", kOperatorLine + "\n"},
        KeyCase{"no_peer_no_line", kOperatorLine + "\n", "", kOperatorLine + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// No id_ed25519.pub is put in the tree here, so even an unrestricted line with the pair's key has
// to stay, with a peer and without.
TEST(PairKeyLineWithoutKey, ChangesNothing)
{
    TempTree tree;
    const std::string before = kOperatorLine + "\n" + kKey + "\n";
    tree.file("root/.ssh/authorized_keys", before);
    const std::string keys = tree.path("root/.ssh/authorized_keys");
    // Both rounds use the same file, so the second one starts from what the first left.
    for (const char* peer : {"10.0.0.1", ""}) {
        EXPECT_EQ(authorizePairKey(peer, keys), "");
        EXPECT_EQ(content(keys), before) << peer;
    }
}

}  // namespace
