// Every back-end command, one small wrapper each.
export * from "./call";
export type * from "./records";
export * from "./files";
export * from "./pages";
export * from "./contentLog";
export * from "./search";
export * from "./versions";
export * from "./attachments";
export * from "./cloud";
export * from "./sharing";
export * from "./store";
export * from "./shell";
