import type { PlatformLookup } from '../../state';

export const MAC_DEFAULT_LOCATION = '/Library/Application Support/Quorel/Quorel Studio';
export const WINDOWS_DEFAULT_LOCATION = 'C:\\ProgramData\\Quorel\\Quorel Studio';

/** Below this much free space the page warns, without blocking the installation. */
export const LOW_SPACE_BYTES = 2_147_483_648;

export function defaultLocationFor(os: unknown): string {
  return os === 'windows' ? WINDOWS_DEFAULT_LOCATION : MAC_DEFAULT_LOCATION;
}

/** The default folder for the platform the core named; the macOS one until it answers, or when it cannot. */
export function defaultLocationOf(platform: PlatformLookup): string {
  return platform.status === 'known' ? defaultLocationFor(platform.info?.os) : MAC_DEFAULT_LOCATION;
}

export function isLowSpace(availableBytes: number): boolean {
  return availableBytes < LOW_SPACE_BYTES;
}

export interface InstallTarget {
  /** What the installation records; null leaves the content-location file as it is. */
  location: string | null;
  /** Only a folder the user picked is tested; the default is created with administrator rights. */
  check: boolean;
}

/**
 * The location "Install" hands on. Choosing the default normally records nothing, but when an
 * earlier installation recorded another folder, nothing would keep that old folder: the
 * default is then recorded explicitly.
 */
export function installTarget(shown: string, defaultPath: string, recorded: string | null): InstallTarget {
  const trimmed = shown.trim();
  if (trimmed !== '' && trimmed !== defaultPath) return { location: trimmed, check: true };
  const overridesRecord = recorded !== null && recorded.trim() !== defaultPath;
  return { location: overridesRecord ? defaultPath : null, check: false };
}

export interface DiskFigures {
  total_bytes: number;
  available_bytes: number;
}

export function asDiskFigures(value: unknown): DiskFigures | null {
  if (value === null || typeof value !== 'object') return null;
  const { total_bytes, available_bytes } = value as Record<string, unknown>;
  if (typeof total_bytes !== 'number' || typeof available_bytes !== 'number') return null;
  return { total_bytes, available_bytes };
}
