// Page and workspace ids: ULIDs in the store and the page, the same 128 bits as UUIDs in the cloud.

export const CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
const LOW_128 = (1n << 128n) - 1n;

export function ulidToUuid(ulid: string): string {
  const upper = ulid.toUpperCase();
  if (upper.length !== 26) throw new Error(`not a ULID: ${ulid}`);
  let value = 0n;
  for (const char of upper) {
    const index = CROCKFORD.indexOf(char);
    if (index < 0) throw new Error(`bad ULID char: ${char}`);
    value = (value << 5n) | BigInt(index);
  }
  const hex = (value & LOW_128).toString(16).padStart(32, "0");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function uuidToUlid(uuid: string): string {
  const hex = uuid.replaceAll("-", "");
  if (hex.length !== 32) throw new Error(`not a UUID: ${uuid}`);
  if (!/^[0-9a-fA-F]{32}$/.test(hex)) throw new SyntaxError(`Cannot convert 0x${hex} to a BigInt`);
  let value = BigInt(`0x${hex}`);
  let out = "";
  for (let index = 0; index < 26; index++) {
    out = CROCKFORD[Number(value & 31n)]! + out;
    value >>= 5n;
  }
  return out;
}
