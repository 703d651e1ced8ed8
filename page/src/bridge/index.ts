export { invokeCommand } from './invokeCommand';
export { listenEvent, installEventReceiver } from './listenEvent';
export type { CoreEvent, EventHandler, Unsubscribe } from './listenEvent';
export { closeWindow } from './closeWindow';
export { openExternal } from './openExternal';
