// Whether the start has settled (the first page drawn, or the start ended elsewhere): what no first
// page needs waits for it (app/later.ts sets it).
import { create } from "zustand";

export const useStartSettled = create<{ settled: boolean }>(() => ({ settled: false }));
