export const FORMAT_STRIP = ['Standalone', 'VST3', 'Audio Unit', 'AAX', 'Premiere'] as const;

/** The bottom-left line; empty when neither version is known. */
export function versionLine(product: string, installer: string): string {
  const parts: string[] = [];
  if (product) parts.push(`Quorel Studio ${product}`);
  if (installer) parts.push(`Installer ${installer}`);
  return parts.join(' · ');
}
