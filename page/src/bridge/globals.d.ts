interface QuorelMessageHandler {
  postMessage(text: string): Promise<unknown>;
}

interface Window {
  webkit?: { messageHandlers?: { quorel?: QuorelMessageHandler } };
  __quorel?: { receive(batch: unknown): void };
  /** Given by the window shell to the top frame of our page alone. */
  __quorelPageToken?: string;
}
