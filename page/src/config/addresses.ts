import { hostSettings, type HostSettings } from './hosts';

export interface Addresses {
  premiereGuide: string;
  accountDownloads: string;
  technicalSupport: string;
  offlineInstallerMac: string;
  offlineInstallerWindows: string;
}

/** Every address is HTTPS whatever scheme the setting was written with; a host alone is accepted too. */
export function httpsBase(setting: string): string {
  return 'https://' + setting.trim().replace(/^https?:\/\//i, '').replace(/\/+$/, '');
}

export function addressesFor(hosts: HostSettings): Addresses {
  const product = httpsBase(hosts.productSite);
  const company = httpsBase(hosts.companySite);
  const storage = httpsBase(hosts.storageBase);
  return {
    premiereGuide:
      product +
      '/guide/premiere-plugin-getting-started?utm_source=mini_installer&utm_medium=premiere_getting_started',
    accountDownloads: product + '/profile/downloads/',
    technicalSupport: company + '/contact/technical-support/',
    offlineInstallerMac: storage + '/Version+Files/QS_LatestVersion_OSX.pkg',
    offlineInstallerWindows: storage + '/Version+Files/QS_LatestVersion_WIN.exe',
  };
}

export const ADDRESSES: Addresses = addressesFor(hostSettings);
