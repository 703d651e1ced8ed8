export { invokeCommand } from './invokeCommand';
export * from './commands';
export { listenEvent, subscribeEvent, installEventReceiver } from './listenEvent';
export { bridgeAvailable } from './channel';
export type { CoreEvent, EventHandler, Unsubscribe } from './listenEvent';
export { closeWindow } from './closeWindow';
export { openExternal } from './openExternal';
export { reportPageShown } from './reportPageShown';
