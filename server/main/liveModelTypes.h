#pragma once
// Value types of the live-model maps in CCommonData. The live model (cards,
// resources, conferences, configuration files) fills them in; here they are only
// declared so that the shared state can hold its maps.

// A gateway card of the live model.
struct CardData {};
// A resource of the live model.
struct ResRecExt {};
// A live conference, keyed by bridge id.
struct ConferenceInfoReportVer1Sub0 {};
// The header of one system configuration file.
struct configFileInfo {};
