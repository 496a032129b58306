// What the web process extension and the plug-in say to each other about a
// page's bridge message. Both sides include this; nothing else does.
//
// The extension sends kBridgeRequestMessage to the view with parameters of
// kBridgeRequestType: the message text (UTF-8, NULs kept), the sending
// frame's origin as the web process serialises it ("null" when opaque),
// whether the frame is the main frame, and whether its document may reach
// the main frame's document (same origin). The view answers with
// kBridgeResultMessage (kBridgeResultType: the text the page's promise
// resolves with) or kBridgeErrorMessage (kBridgeErrorType: the text it is
// rejected with). The extension is set up with kExtensionDataType: the
// bridge's name.
#ifndef PLUGINS_WEBPANE_EXTENSION_WEBPANE_BRIDGE_PROTOCOL_H_
#define PLUGINS_WEBPANE_EXTENSION_WEBPANE_BRIDGE_PROTOCOL_H_

inline constexpr char kBridgeRequestMessage[] = "webpane.bridge.request";
inline constexpr char kBridgeRequestType[] = "(aysbb)";
inline constexpr char kBridgeResultMessage[] = "webpane.bridge.result";
inline constexpr char kBridgeResultType[] = "(ay)";
inline constexpr char kBridgeErrorMessage[] = "webpane.bridge.error";
inline constexpr char kBridgeErrorType[] = "(s)";
inline constexpr char kExtensionDataType[] = "(s)";

#endif  // PLUGINS_WEBPANE_EXTENSION_WEBPANE_BRIDGE_PROTOCOL_H_
