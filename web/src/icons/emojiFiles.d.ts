// Every emoji key the artwork has, separated by spaces (made by the build from the artwork's folder).
declare module "virtual:emoji-keys" {
  const keys: string;
  export default keys;
}
