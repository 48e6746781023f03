#pragma once
// The rules a connection between two resources must pass before it is made or
// accepted from a gateway's report: capacity of radios and cards, voter
// members, logical-index pairing between two radios and short audio loops
// through work-station resources. Each answers 0 (allowed) or the negative
// code the caller puts into its reply. They only read the live tables and run
// under the same guard as the table operations of liveModel.h.
#include <map>
#include <utility>

#include "liveModel.h"

// Weight of a hop pair (type the resource was reached by, type of the next hop).
using AudioRepeaterMap = std::map<std::pair<int, int>, int>;

// Fills `pairs` with the seven listed hop pairs and their weights.
void initAudioRepeatersMap(AudioRepeaterMap& pairs);
// The process-wide pair table, built once (thread-safe) and never changed.
const AudioRepeaterMap& audioRepeaterPairs();

// Capacity of one resource: 0, -6 (private radio in use), -121 (voter member),
// -48 (radio at its limit) or -49 (card at 60). The card is consulted only
// where the resource has one.
int checkIfConnectionIsValid(ResRecExt& res);

// The full check of one direction, src to dst: 0, -21 (same resource), -16
// (conflicts with an existing link on other logical indexes), -15 (would close
// an audio loop) or a capacity code of src.
int checkIfConnectionIsValid(ResRecExt& src, int srcIndex, ResRecExt& dst, int dstIndex, ResourceMap& resources,
                             int conType);

// The point-to-point check: session parameters of two radios' cards, then the
// full check in both directions.
int checkIfP2PConnectionIsValid(ResRecExt& a, int aIndex, ResRecExt& b, int bIndex, ResourceMap& resources,
                                int conTypeAB, int conTypeBA);

// 0 when the two resources' cards use the same radio-call session parameters,
// else -36; 0 when either resource has no card.
int CheckConSessionParams(const ResRecExt& a, const ResRecExt& b);

// The audio-repeater walk from dst back towards src over work-station
// resources: -15 when it closes a short loop, else 0.
int checkAudioRepeaterLoop(const ResRecExt& src, const ResRecExt& dst, ResourceMap& resources, int conType);
