// Folds texts for the search index off the page's thread, for the launch's fold pass.
import { foldForIndex } from "./fold";

export interface FoldRequest {
  id: number;
  texts: string[];
}

export interface FoldAnswer {
  id: number;
  folds: string[] | null;
}

const scope = globalThis as unknown as {
  onmessage: ((event: MessageEvent<FoldRequest>) => void) | null;
  postMessage(message: FoldAnswer): void;
};

scope.onmessage = (event) => {
  const { id, texts } = event.data;
  let folds: string[] | null = null;
  try {
    folds = texts.map(foldForIndex);
  } catch (error) {
    console.warn("fold worker: folding failed; the page folds them", error);
  }
  scope.postMessage({ id, folds });
};
