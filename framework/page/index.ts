export {
  Channel,
  convertFileSrc,
  invoke,
  ipc,
  isInApp,
  type InvokeArgs,
  type InvokeOptions,
  type VelmoraIpc,
} from "./core";
export { emit, listen, once, type EventHandler, type EventMessage, type UnlistenFn } from "./event";
export { currentWindow, getWindow, onWindowDestroyed, WindowHandle, type CloseRequestedEvent } from "./window";
