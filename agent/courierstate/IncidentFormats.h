// The forms in which an incident leaves for a SIEM, made from a spool entry (its log text masked
// as the sink asks first, Masking.h):
//
//   json  the incident record itself, compact
//   ecs   one Elastic Common Schema document (docs/siem.md lists the mapping field by field):
//         @timestamp, event.* (kind "alert", category, type, action block | confirm-pass |
//         confirm-block | warn | audit, id = the incident id, severity, created), rule.name,
//         user.name, host.*, process.name, file.*, destination.*, email.*, observer.*, message,
//         and a channelguard object with what ECS has no field for
//   cef   one ArcSight CEF line: CEF:0|ChannelGuard|ChannelGuard|1.0|ACTION|NAME|SEVERITY|EXT
//
// and the RFC 5424 message that carries one of them over syslog or RELP: APP-NAME
// "channelguard", MSGID the log type, structured data [channelguard@32473 incident_id=...
// event_id=... action=...], the form as the message. None of these functions fail: fields that a
// log lacks are left out.
#ifndef REPORTCOURIER_INCIDENTFORMATS_H_
#define REPORTCOURIER_INCIDENTFORMATS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "CourierSettings.h"
#include "agent/spool/IncidentSpool.h"

namespace reportcourier {

// The ECS "event.action" of an incident record ("opt_flag": 3 block, 4 and 6 confirm-block,
// 5 confirm-pass, 2 warn, otherwise audit).
std::string EventAction(std::string_view logText);

std::string ToEcs(const SpoolEntry& entry, std::string_view maskedLog);
std::string ToCef(const SpoolEntry& entry, std::string_view maskedLog);

// The entry in `format`, masked by `mask`, as one line (no line break).
std::string FormatEntry(const SpoolEntry& entry, SinkFormat format, MaskMode mask);

// The RFC 5424 message for `entry` with `payload` as its MSG.
std::string SyslogMessage(const SpoolEntry& entry, std::string_view payload, int facility);

// This machine's name as the forms give it ("-" when unknown).
const std::string& HostName();

}  // namespace reportcourier

#endif  // REPORTCOURIER_INCIDENTFORMATS_H_
