// One question to the user at a time; asking again answers the open one with "no" first.
import { create } from "zustand";

export interface AccountQuestion {
  title: string;
  body: string;
  other: string;
  primary: string;
}

interface QuestionState {
  question: AccountQuestion | null;
  answer: ((yes: boolean) => void) | null;
  ask(question: AccountQuestion): Promise<boolean>;
}

export const useAccountQuestion = create<QuestionState>()((set, get) => ({
  question: null,
  answer: null,
  ask(question) {
    get().answer?.(false);
    return new Promise<boolean>((resolve) => {
      const answer = (yes: boolean) => {
        if (get().answer === answer) set({ question: null, answer: null });
        resolve(yes);
      };
      set({ question, answer });
    });
  },
}));
