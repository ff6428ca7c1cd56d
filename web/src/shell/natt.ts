/** The address under which the back end serves the picture at `absolutePath`. */
export function nattUrl(absolutePath: string): string {
  return "natt://localhost/" + encodeURIComponent(absolutePath);
}
