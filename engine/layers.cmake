# The engine's layers, lowest first. Code in a layer includes the headers of
# and calls into only its own layer and the layers before it; the wire
# encoding sits right above the primitives, the failure model below them. For each
# layer: its folders (relative to engine/, tests/, bench/ and fuzz/ inside
# them excepted) and its libraries.
set(VELMO_LAYERS failure crypto wire protocol store session api bridge)

# The one failure model (codes, kinds, texts, Result): below everything.
set(VELMO_LAYER_failure_DIRS failure)
set(VELMO_LAYER_failure_LIBS velmo_failure)

set(VELMO_LAYER_crypto_DIRS crypto)
set(VELMO_LAYER_crypto_LIBS velmo_crypto)

set(VELMO_LAYER_wire_DIRS src/wire)
set(VELMO_LAYER_wire_LIBS velmo_wire)

# The session layer: records, messages, keys, the session state, and the
# post-quantum ratchet in protocol/pq/.
set(VELMO_LAYER_protocol_DIRS protocol)
set(VELMO_LAYER_protocol_LIBS velmo_protocol velmo_pq)

set(VELMO_LAYER_store_DIRS src/store)
set(VELMO_LAYER_store_LIBS velmo_store)

set(VELMO_LAYER_session_DIRS src/session)
set(VELMO_LAYER_session_LIBS velmo_session)

set(VELMO_LAYER_api_DIRS src/api)
set(VELMO_LAYER_api_LIBS velmo_api_records velmo_api_protocol velmo_api)

set(VELMO_LAYER_bridge_DIRS src/bridge include)
set(VELMO_LAYER_bridge_LIBS velmo_bridge velmo_entry velmo_core)
