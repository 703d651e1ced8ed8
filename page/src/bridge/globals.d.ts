interface QuorelMessageHandler {
  postMessage(text: string): Promise<unknown>;
}

interface Window {
  webkit?: { messageHandlers?: { quorel?: QuorelMessageHandler } };
  __quorel?: { receive(batch: unknown): void };
}
