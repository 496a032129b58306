"""The script bridge end to end: page messages become "onBridgeRequest"
with per-view request ids, and "bridgeReply" settles the page's promise."""

import json

import standard_codec as c
from webpane_driver import CHANNEL, OK, webpane  # noqa: F401

# Posts "first" and "second" at load, and "third" once "first" is settled;
# each outcome lands in the title as "<message> ok:<type>:<value>" or
# "<message> err:<text>".
BRIDGE_PAGE = """<script>
const bridge = webkit.messageHandlers.velmo;
function send(message) {
  return bridge.postMessage(message).then(
      value => 'ok:' + typeof value + ':' + value, e => 'err:' + e.message)
    .then(outcome => { document.title = message + ' ' + outcome; });
}
send('first').then(() => send('third'));
send('second');
</script>"""


def requests(webpane, view_id):
    return [(r["requestId"], r["message"])
            for r in webpane.events(view_id, "onBridgeRequest")]


def reply(webpane, view_id, request_id, **outcome):
    assert webpane.call("bridgeReply", {"id": view_id,
                                        "requestId": request_id,
                                        **outcome}) == OK


def test_requests_are_numbered_per_view_and_settled_by_dart(webpane):
    webpane.attach("one", html=BRIDGE_PAGE, bridgeName="velmo")
    webpane.wait_event("one", "onBridgeRequest", count=2)
    assert requests(webpane, "one") == [("req_0", "first"),
                                        ("req_1", "second")]
    webpane.attach("two", html=BRIDGE_PAGE, bridgeName="velmo")
    webpane.wait_event("two", "onBridgeRequest", count=2)
    assert requests(webpane, "two") == [("req_0", "first"),
                                        ("req_1", "second")]

    # An error wins over a result.
    reply(webpane, "one", "req_1", error="refused", result="ignored")
    webpane.wait_title("one", "second err:refused")
    # Without a result the page gets the string "null".
    reply(webpane, "one", "req_0")
    webpane.wait_title("one", "first ok:string:null")
    # The page parses structure itself: it always receives a string.
    reply(webpane, "two", "req_0", result='{"n": 1}')
    webpane.wait_title("two", 'first ok:string:{"n": 1}')

    # A second reply to a settled request succeeds and changes nothing: the
    # page's next request is the next thing it hears of.
    webpane.wait_event("one", "onBridgeRequest", {"requestId": "req_2",
                                                  "message": "third"})
    reply(webpane, "one", "req_0", result="late")
    reply(webpane, "one", "req_1", error="late")
    reply(webpane, "one", "req_2", result="3")
    webpane.wait_title("one", "third ok:string:3")
    assert not any("late" in t for t in webpane.titles("one"))

    # Views do not answer each other's requests.
    reply(webpane, "one", "req_1", result="for two?")
    reply(webpane, "two", "req_1", result="2")
    webpane.wait_title("two", "second ok:string:2")
    assert not any("for two?" in t for t in webpane.titles("two"))
    webpane.detach("one")
    webpane.detach("two")


def test_reply_arguments_and_requests_that_no_longer_exist(webpane):
    missing = c.Error("bad_arguments",
                      "bridgeReply requires an id and a requestId", None)
    for args in (None, {"id": "args"}, {"id": "args", "requestId": 0}):
        assert webpane.call("bridgeReply", args) == missing

    webpane.attach("args", html=BRIDGE_PAGE, bridgeName="velmo")
    webpane.wait_event("args", "onBridgeRequest", count=2)
    # Pending requests go with their view; replies after that are no error.
    webpane.detach("args")
    reply(webpane, "args", "req_0", result="gone")
    reply(webpane, "never attached", "req_0")
    assert webpane.alive()


def test_messages_reach_dart_as_their_string_conversion(webpane):
    webpane.attach("types", bridgeName="velmo", html="""<script>
for (const value of [42, null, {a: 1}, [1, 'two'], undefined, true])
  webkit.messageHandlers.velmo.postMessage(value);
</script>""")
    webpane.wait_event("types", "onBridgeRequest", count=6)
    assert [m for _, m in requests(webpane, "types")] == [
        "42", "null", "[object Object]", "1,two", "undefined", "true"]
    webpane.detach("types")

    # Without a bridge name the page has no handler to post to.
    webpane.attach("none", html="""<script>
document.title = typeof window.webkit === 'undefined' ||
    !window.webkit.messageHandlers.velmo ? 'no bridge' : 'bridge';
</script>""")
    webpane.wait_title("none", "no bridge")
    webpane.detach("none")


# Reports how each reply settled, as JSON, so that NULs and replacement
# characters show in the title. Its policy forbids eval, which must not keep
# its messages from being converted.
TEXT_PAGE = """<meta http-equiv="Content-Security-Policy"
      content="default-src 'none'; script-src 'unsafe-inline'">
<script>
const bridge = webkit.messageHandlers.velmo;
const outcomes = {};
function send(key, message) {
  bridge.postMessage(message).then(v => 'ok:' + v, e => 'err:' + e.message)
    .then(outcome => {
      outcomes[key] = outcome;
      if (Object.keys(outcomes).length == 2)
        document.title = JSON.stringify(outcomes);
    });
}
send('result', 'a\\u0000b');
send('error', 'lone \\ud800 high');
bridge.postMessage('\\udfff low, pair \\ud83d\\ude00, \\u0000 end\\u0000');
</script>"""


def test_text_crosses_whole_both_ways(webpane):
    webpane.attach("text", html=TEXT_PAGE, bridgeName="velmo")
    webpane.wait_event("text", "onBridgeRequest", count=3)
    # NULs arrive as they are; a lone surrogate becomes U+FFFD and the rest
    # of the text follows it.
    assert requests(webpane, "text") == [
        ("req_0", "a\x00b"),
        ("req_1", "lone \ufffd high"),
        ("req_2", "\ufffd low, pair \U0001f600, \x00 end\x00")]

    reply(webpane, "text", "req_0", result="r\x00s\x00")
    # WebKit takes an error text only up to a NUL: what follows it is kept,
    # the NUL itself shows as U+FFFD.
    reply(webpane, "text", "req_1", error="e\x00f")
    title = webpane.wait_event("text", "onTitleChanged")["title"]
    assert json.loads(title) == {"result": "ok:r\x00s\x00",
                                 "error": "err:e\ufffdf"}
    webpane.detach("text")


BURST = 2000


def test_a_burst_of_messages_and_their_replies(webpane):
    webpane.attach("burst", bridgeName="velmo", html=f"""<script>
const bridge = webkit.messageHandlers.velmo;
let settled = 0;
for (let i = 0; i < {BURST}; i++)
  bridge.postMessage('m' + i).then(v => {{
    if (v != 'r' + i) document.title = 'wrong ' + i + ': ' + v;
    else if (++settled == {BURST}) document.title = 'all settled';
  }});
</script>""")
    webpane.wait_event("burst", "onBridgeRequest", count=BURST, timeout=180)
    assert requests(webpane, "burst") == [(f"req_{i}", f"m{i}")
                                          for i in range(BURST)]
    for i in range(BURST):
        reply(webpane, "burst", f"req_{i}", result=f"r{i}")
    assert webpane.wait_event("burst", "onTitleChanged",
                              timeout=120)["title"] == "all settled"
    webpane.detach("burst")


def test_a_large_reply_amid_other_traffic(webpane):
    # The page keeps posting while Dart's 10 MiB reply is on its way, so
    # frames cross in both directions the whole time; then it sends the
    # reply back whole.
    size = 10 << 20
    webpane.attach("large", bridgeName="velmo", html="""<script>
const bridge = webkit.messageHandlers.velmo;
const chatter = setInterval(() => bridge.postMessage('tick'), 10);
bridge.postMessage('large').then(v => {
  clearInterval(chatter);
  bridge.postMessage(v);
});
</script>""")
    first = webpane.wait_event("large", "onBridgeRequest",
                               {"message": "large"})
    webpane.wait_event("large", "onBridgeRequest", {"message": "tick"},
                       count=5)
    large = "".join(chr(ord("a") + i % 26) for i in range(1 << 16)) * (
        size >> 16)
    assert webpane.dart.call(CHANNEL, "bridgeReply", {
        "id": "large", "requestId": first["requestId"], "result": large},
        timeout=120) == OK

    def echoed():
        return any(len(r["message"]) == size
                   for r in webpane.events("large", "onBridgeRequest"))

    webpane.dart.wait_until(echoed, 120, "the echo of the large reply")
    [echo] = [r["message"] for r in webpane.events("large", "onBridgeRequest")
              if len(r["message"]) == size]
    assert echo == large
    webpane.detach("large")
    assert webpane.alive()


# (what "bridgeReply" carries besides the ids, how the page's promise
# settles; None: refused with "bad_arguments", the promise left open)
REPLY_CASES = [
    ({"error": 403}, "err:the request was refused"),
    ({"error": ["denied"]}, "err:the request was refused"),
    ({"error": {"why": "no"}, "result": "ignored"},
     "err:the request was refused"),
    ({"error": False}, "err:the request was refused"),
    ({"error": ""}, "err:"),
    ({"error": None, "result": "fine"}, "ok:string:fine"),
    ({"error": None, "result": None}, "ok:string:null"),
    ({"result": 42}, None),
    ({"result": ["a"]}, None),
    ({"result": True, "error": "not seen"}, None),
]


def test_any_error_rejects_and_a_result_is_a_string(webpane):
    view_id = "reply types"
    webpane.attach(view_id, bridgeName="velmo", html=f"""<script>
const bridge = webkit.messageHandlers.velmo;
for (let i = 0; i < {len(REPLY_CASES)}; i++)
  bridge.postMessage('case ' + i).then(
      v => 'ok:' + typeof v + ':' + v, e => 'err:' + e.message)
    .then(outcome => {{ document.title = i + ' ' + outcome; }});
</script>""")
    webpane.wait_event(view_id, "onBridgeRequest", count=len(REPLY_CASES))
    refused = c.Error("bad_arguments", "bridgeReply takes a string result",
                      None)
    for i, (outcome, settled) in enumerate(REPLY_CASES):
        reply_args = {"id": view_id, "requestId": f"req_{i}", **outcome}
        if settled is None:
            assert webpane.call("bridgeReply", reply_args) == refused
            # Nothing reached the page: a proper reply still settles it.
            reply(webpane, view_id, f"req_{i}", result="later")
            settled = "ok:string:later"
        else:
            assert webpane.call("bridgeReply", reply_args) == OK
        webpane.wait_title(view_id, f"{i} {settled}")
    webpane.detach(view_id)
