// A typed client for solvarine-bridge: starts the bridge as a child process and speaks its line
// protocol (docs/protocol.schema.json). Node's own modules only.
export {
  BridgeClient,
  bridgeCommandLimitMs,
  commandTimeoutMarginMs,
  defaultTimeoutMs,
  installedBridge,
  type BridgeOptions,
  type CallArgs,
  type CallOptions,
  type CloseOptions,
  type EventStreamOptions,
} from "./client.js";
export {
  BridgeClientError,
  BridgeExitedError,
  BridgeUnresponsiveError,
  CommandAbortedError,
  CommandError,
  CommandTimeoutError,
  CommandTooLongError,
  ListenerError,
  describeExit,
  maxCommandBytes,
  type BridgeClientErrorCode,
  type BridgeErrorMessage,
  type BridgeExit,
} from "./errors.js";
export type { Listener } from "./events.js";
export type * from "./solvarine-bridge.js";
