// Scripts for the fake core: a core on which the whole wizard succeeds, and the pieces
// tests combine to make it fail or wait.
export const MIB = 1_048_576;
export const GIB = 1024 * MIB;

export const ok = (value = null, extra = {}) => ({ ok: true, value, ...extra });
export const fail = (error, extra = {}) => ({ ok: false, error, ...extra });
export const hold = () => ({ hold: true });

export function progress(downloaded, total, speed = 0) {
  return {
    total_bytes: total,
    downloaded_bytes: downloaded,
    percent: total > 0 ? (downloaded / total) * 100 : 0,
    speed_bps: speed,
  };
}

/** The download at load: a little progress, verification, completion. */
export const DOWNLOAD_EVENTS = [
  ['download-progress', progress(512 * MIB, 2 * GIB, 12.5 * MIB)],
  ['download-progress', progress(2 * GIB, 2 * GIB, 0)],
  ['download-verifying', null],
  ['download-complete', null],
];

export const CCX_SUCCESS_EVENTS = [
  ['ccx-install-progress', 'Locating Adobe UPIA...'],
  ['ccx-install-progress', 'Installing to Premiere Pro...'],
  ['ccx-install-progress', 'Waiting for Adobe plugin registration...'],
  ['ccx-install-progress', 'Verified Adobe plugin registration.'],
  ['ccx-install-complete', null],
];

export const INSTALL_LOG = ['installer: Package name is Quorel Studio', 'installer: Installing at base path /', 'installer: The install was successful.'];

export const INSTALLER_SUCCESS_EVENTS = [
  ['installer-progress', { phase: 'installing', message: 'Preparing installation...' }],
  ['installer-progress', { phase: 'installing', message: 'Installing Quorel Studio. You may be asked for your password.' }],
  ['installer-log', INSTALL_LOG],
  ['installer-progress', { phase: 'complete', message: 'Installation complete!' }],
];

export const CANCELLED_EVENTS = [
  ['installer-progress', { phase: 'installing', message: 'Preparing installation...' }],
  ['installer-log', ['execution error: User canceled. (-128)']],
  ['installer-progress', { phase: 'cancelled', message: 'Installation was cancelled.', kind: 'cancelled', package_kept: true }],
];

/** The event the core sends ahead of a failed run_installer answer: its kind, and whether the package stayed. */
export const failureEvent = (message, kind, packageKept) => [
  'installer-progress',
  { phase: 'error', message, kind, package_kept: packageKept },
];

/** A completion event; `warning` is what did not happen although the product is installed. */
export const completionEvent = (warning) => [
  'installer-progress',
  { phase: 'complete', message: 'Installation complete!', ...(warning === undefined ? {} : { warning }) },
];

export const FULL_DISK_ACCESS =
  'Installation failed: the selected content location cannot be written to. On macOS, external drives may require granting Full Disk Access to the installer in System Settings > Privacy & Security. Try choosing a location on your main drive.';

/** A core on which every command succeeds; `overrides` replace single commands. */
export function happyCore(overrides = {}) {
  return {
    get_version_info: ok({ qs_version: '2.1.0', installer_version: '1.0.3' }),
    get_platform_info: ok({ os: 'macos', arch: 'x86_64', is_macos: true }),
    check_upia_available: ok(true),
    // The first call is the start at load; later ones (the extension) answer quietly.
    start_installer_download: [ok(null, { after: DOWNLOAD_EVENTS }), ok(null)],
    get_existing_content_location: ok(null),
    get_disk_space: ok({ total_bytes: 500 * GIB, available_bytes: 120 * GIB }),
    browse_directory: ok('/Volumes/Sounds/Quorel'),
    check_content_location_writable: ok(null),
    install_ccx: ok(null, { before: CCX_SUCCESS_EVENTS }),
    run_installer: ok(null, { before: INSTALLER_SUCCESS_EVENTS }),
    launch_app: ok(null),
    ...overrides,
  };
}
