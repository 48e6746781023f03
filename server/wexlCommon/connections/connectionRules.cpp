/*
 * Decides whether a requested link may exist by reading the resources' connection tables and
 * returning the first refusal code met. The two-way check runs the one-way check once per
 * direction. That one tests identity and logical indexes, then capacity if the link is new, and
 * last, between two work stations, searches for a loop. The search is a depth-first walk scored by
 * a constant table of hop pairs. Nothing is reserved here, so an answer holds only while the
 * tables stay unchanged.
 */
#include "connectionRules.h"

#include <arpa/inet.h>

#include <vector>

#include "log.h"

namespace {

using livemodel::isRadioKind;
using livemodel::kMaxCardConnections;
using livemodel::kVoter;
using livemodel::kWorkStation;

// Compared with >= before the new link is added: 14 existing connections pass, 15 are refused.
constexpr size_t kMaxRadioConnections = 15;

int radioAtLimit()
{
    TRACE_LOG(51, "ERROR_MAX_RADIO_CONNECTIONS_REACHED");
    return -48;
}

// A link between the two radios on indexes (x at the source, y at the
// destination) against the request (srcIndex, dstIndex): -16 on conflict.
int linkConflicts(int x, int y, int srcIndex, int dstIndex)
{
    // Order matters: this exact match must come first, or re-requesting an existing link that uses
    // index 0 would conflict with itself.
    if (x == srcIndex && y == dstIndex) return 0;  // the requested link itself
    // Index 0 tolerates no second link between the same two radios, whether the request uses it
    // or, below, the existing link does.
    if (srcIndex == 0 || dstIndex == 0) return -16;
    const bool sameSrc = x == srcIndex;
    const bool sameDst = y == dstIndex;
    // Exactly one shared index means one index would be paired with two. With link (1,1) present,
    // a request (1,2) conflicts while (2,2) passes.
    if (sameSrc != sameDst) return -16;
    if (!sameSrc && (x == 0 || y == 0)) return -16;
    return 0;
}

// Index consistency between two radios: scans the resource with fewer
// connections. In the source's table a key is ((dst, y), x); in the
// destination's it is ((src, x), y).
int checkLogicalIndexes(const ResRecExt& src, int srcIndex, const ResRecExt& dst, int dstIndex)
{
    if (!isRadioKind(src) || !isRadioKind(dst)) return 0;
    if (src.logicalIndexes.empty() && dst.logicalIndexes.empty()) return 0;
    // Scanning either table gives the same answer only if each link is entered at both ends; a tie
    // scans the source.
    const bool scanSource = src.connections.size() <= dst.connections.size();
    const ResRecExt& scanned = scanSource ? src : dst;
    const uint16_t other = scanSource ? dst.resId : src.resId;
    for (const auto& end : scanned.connections) {
        if (end.first.first.first != other) continue;
        const int own = end.first.second;
        const int peer = end.first.first.second;
        const int x = scanSource ? own : peer;
        const int y = scanSource ? peer : own;
        if (linkConflicts(x, y, srcIndex, dstIndex) != 0) {
            TRACE_LOG(51, "checkIfConnectionIsValid logical index conflict res %d Ix %d to res %d Ix %d",
                      ntohs(src.resId), srcIndex, ntohs(dst.resId), dstIndex);
            return -16;
        }
    }
    return 0;
}

// Two states are equal only if resource, arrival type and both scores match, so a resource may be
// revisited with a different score. Resources are compared by address, so the table must not
// change during a walk.
struct WalkState {
    const ResRecExt* at;
    int reachedBy;
    int w;
    int u;
    bool operator==(const WalkState& o) const
    {
        return at == o.at && reachedBy == o.reachedBy && w == o.w && u == o.u;
    }
};

// One step of the walk at `x`, reached by `t` from the resource `from`. `path`
// holds the states walked so far: a state met again on its own path would only
// repeat itself (weight-0 hops can circle forever), so that branch stops.
int walk(const ResRecExt& source, const ResRecExt& x, uint16_t from, int t, int w, int u, ResourceMap& resources,
         std::vector<WalkState>& path)
{
    if (x.resId == source.resId) {
        // Tested before the stops below, so a walk arriving home with w == 4 still counts,
        // provided every hop pair was listed. At most one unlisted step is tolerated, and only up
        // to w == 3.
        if ((w <= 3 && u <= 1) || (w == 4 && u == 0)) return -15;
    }
    if (u == 2 || w == 4) return 0;
    if (x.activeStatus != 1 || x.deviceType != kWorkStation) return 0;
    const WalkState here{&x, t, w, u};
    for (const WalkState& s : path)
        if (s == here) return 0;
    path.push_back(here);

    const AudioRepeaterMap& pairs = audioRepeaterPairs();
    int result = 0;
    for (const auto& end : x.connections) {
        const uint16_t peerId = end.first.first.first;
        // Skips every link back to the resource just left, so a plain two-way link is not taken
        // for a loop.
        if (peerId == from) continue;
        const int next = end.second.conType;
        if (t == 2 && next == 0) continue;
        int weight;
        int unlisted = 0;
        auto pair = pairs.find({t, next});
        if (pair != pairs.end()) {
            weight = pair->second;
        } else {
            // The weight follows the same pattern as the listed pairs, 0 towards type 3 and 1
            // otherwise, so being unlisted costs only the extra count in u.
            weight = next == 3 ? 0 : 1;
            unlisted = 1;
        }
        // The source is taken from the caller's object, so the walk can close on it without a
        // table lookup.
        const ResRecExt* peer = &source;
        if (peerId != source.resId) {
            auto found = resources.find(peerId);
            if (found == resources.end()) continue;  // not in the table: the branch ends
            peer = &found->second;
        }
        if (walk(source, *peer, x.resId, next, w + weight, u + unlisted, resources, path) != 0) {
            result = -15;
            break;
        }
    }
    // Removes this state on success and failure alike, so sibling branches compare only against
    // their own path.
    path.pop_back();
    return result;
}

}  // namespace

void initAudioRepeatersMap(AudioRepeaterMap& pairs)
{
    pairs[{1, 2}] = 1;
    pairs[{2, 1}] = 1;
    pairs[{3, 1}] = 1;
    pairs[{2, 3}] = 0;
    pairs[{3, 3}] = 0;
    pairs[{0, 3}] = 0;
    pairs[{0, 2}] = 1;
}

const AudioRepeaterMap& audioRepeaterPairs()
{
    static const AudioRepeaterMap pairs = [] {
        AudioRepeaterMap m;
        initAudioRepeatersMap(m);
        return m;
    }();
    return pairs;
}

int checkIfConnectionIsValid(ResRecExt& res)
{
    if (!isRadioKind(res)) {
        if (res.card != nullptr && res.card->totalConNum >= kMaxCardConnections) {
            TRACE_LOG(51, "ERROR_MAX_BOARD_CONNECTIONS_REACHED");
            return -49;
        }
        return 0;
    }
    // A private radio may take its first connection; only a further one is refused.
    if (res.privateFlag == 1 && !res.connections.empty()) {
        TRACE_LOG(51, "CcheckIfConnectionIsValid:  FAILD ");
        return -6;
    }
    if (res.voterId != 0) {
        TRACE_LOG(51, "ERROR_RADIO_IS_PART_OF_VOTER res_id=%d voter_id=%d", ntohs(res.resId), ntohs(res.voterId));
        return -121;
    }
    if (res.connections.size() >= kMaxRadioConnections) return radioAtLimit();
    // A voter is held only to the 15-connection limit; the radio-to-radio and card limits below
    // are not applied to it.
    if (res.deviceType == kVoter) return 0;
    if (res.radToRadLimit <= GetResRadioConnecitons(res)) return radioAtLimit();
    if (res.card != nullptr && res.card->totalConNum >= kMaxCardConnections) {
        TRACE_LOG(51, "ERROR_MAX_BOARD_CONNECTIONS_REACHED");
        return -49;
    }
    return 0;
}

// Seeds the scores with the requested hop itself, which need not be in the tables yet. Example:
// request A to B of type 1 starts at B with w=1, u=0; B to C of type 2 gives w=2, C to A of type 1
// gives w=3, and the loop is refused with -15.
int checkAudioRepeaterLoop(const ResRecExt& src, const ResRecExt& dst, ResourceMap& resources, int conType)
{
    std::vector<WalkState> path;
    return walk(src, dst, src.resId, conType, conType == 3 ? 0 : 1, conType == 0 ? 1 : 0, resources, path);
}

int checkIfConnectionIsValid(ResRecExt& src, int srcIndex, ResRecExt& dst, int dstIndex, ResourceMap& resources,
                             int conType)
{
    TRACE_LOG(75, "WEXLCOMMON::checkIfConnectionIsValid");
    if (src.resId == dst.resId) {
        TRACE_LOG(51, "checkIfConnectionIsValid source resource and destinition resource are the same");
        return -21;
    }
    if (checkLogicalIndexes(src, srcIndex, dst, dstIndex) != 0) return -16;

    const bool bothWorkStations = src.deviceType == kWorkStation && dst.deviceType == kWorkStation;
    // The key puts the destination and its index first and the source's own index last; swapping
    // the indexes would miss the existing link.
    auto link = src.connections.find(ConKey{{dst.resId, static_cast<uint8_t>(dstIndex)}, static_cast<uint8_t>(srcIndex)});
    if (link == src.connections.end()) {
        const int capacity = checkIfConnectionIsValid(src);
        if (capacity != 0) return capacity;
        return bothWorkStations ? checkAudioRepeaterLoop(src, dst, resources, conType) : 0;
    }
    // An existing link already counts towards capacity, so only a change of type needs checking,
    // as it can alter the loop scores.
    if (link->second.conType == conType) return 0;
    return bothWorkStations ? checkAudioRepeaterLoop(src, dst, resources, conType) : 0;
}

// Only session format and frame duration are compared; other differences do not matter here.
int CheckConSessionParams(const ResRecExt& a, const ResRecExt& b)
{
    if (a.card == nullptr || b.card == nullptr) return 0;
    const SessionParam pa = a.card->sessionParams.radioCall;
    const SessionParam pb = b.card->sessionParams.radioCall;
    if (pa.sessionFormat != pb.sessionFormat || pa.frameDuration != pb.frameDuration) return -36;
    return 0;
}

int checkIfP2PConnectionIsValid(ResRecExt& a, int aIndex, ResRecExt& b, int bIndex, ResourceMap& resources,
                                int conTypeAB, int conTypeBA)
{
    if (isRadioKind(a) && isRadioKind(b) && CheckConSessionParams(a, b) != 0) return -36;
    // Each call checks the capacity of its first argument only, so both directions are needed to
    // cover both ends. Types are passed per direction, as the loop scores depend on them.
    const int ab = checkIfConnectionIsValid(a, aIndex, b, bIndex, resources, conTypeAB);
    if (ab != 0) return ab;
    return checkIfConnectionIsValid(b, bIndex, a, aIndex, resources, conTypeBA);
}
