// Whether the start has settled (the first page drawn, or the start ended elsewhere): what no first
// page needs waits for it (app/later.ts sets it).
export { useStartSettled } from "../kit/later";
