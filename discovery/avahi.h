#pragma once

// The Avahi daemon's D-Bus interface, as its interface descriptions give it: the names, and the
// numbers its calls take and its signals carry.
namespace discovery::avahi {

inline constexpr char Service[] = "org.freedesktop.Avahi";
inline constexpr char ServerPath[] = "/";
inline constexpr char ServerInterface[] = "org.freedesktop.Avahi.Server";
// Avahi 0.8's calls that make an object without starting it (ServiceBrowserPrepare, then its
// Start), so that its first signals cannot come before the answer that names it.
inline constexpr char Server2Interface[] = "org.freedesktop.Avahi.Server2";
inline constexpr char EntryGroupInterface[] = "org.freedesktop.Avahi.EntryGroup";
inline constexpr char ServiceBrowserInterface[] = "org.freedesktop.Avahi.ServiceBrowser";

// Any network interface, and the address families.
inline constexpr int InterfaceAny = -1;
inline constexpr int ProtocolAny = -1;
inline constexpr int ProtocolIPv4 = 0;

// What a daemon older than 0.8 answers a call it does not have.
inline constexpr char UnknownMethodError[] = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr char UnknownInterfaceError[] = "org.freedesktop.DBus.Error.UnknownInterface";

// What AddService answers when a program on this machine has the name already.
inline constexpr char CollisionError[] = "org.freedesktop.Avahi.CollisionError";

// The daemon's own state (Server.StateChanged): services are published only while it runs.
enum ServerState { ServerRegistering = 1, ServerRunning = 2, ServerCollision = 3 };
// An entry group's state (EntryGroup.StateChanged).
enum GroupState { GroupEstablished = 2, GroupCollision = 3, GroupFailure = 4 };

} // namespace discovery::avahi
