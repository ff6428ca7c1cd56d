// The document worker's script: answers each request in arrival order.
import { runRequest, type WorkerRequest } from "./operations";

const scope = globalThis as unknown as {
  onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
};

scope.onmessage = (event) => {
  const { answer, transfer } = runRequest(event.data);
  scope.postMessage(answer, transfer);
};
