import { describe, expect, it } from 'vitest';
import { addressesFor } from '../../src/config/addresses';
import { DEFAULT_HOSTS, readHostSettings } from '../../src/config/hosts';

describe('addresses', () => {
  it('builds every address from the three host settings', () => {
    const a = addressesFor({
      productSite: 'studio.test.example',
      companySite: 'https://www.test.example/',
      storageBase: 'http://files.test.example/bucket',
    });
    expect(a).toEqual({
      premiereGuide:
        'https://studio.test.example/guide/premiere-plugin-getting-started?utm_source=mini_installer&utm_medium=premiere_getting_started',
      accountDownloads: 'https://studio.test.example/profile/downloads/',
      technicalSupport: 'https://www.test.example/contact/technical-support/',
      offlineInstallerMac: 'https://files.test.example/bucket/Version+Files/QS_LatestVersion_OSX.pkg',
      offlineInstallerWindows: 'https://files.test.example/bucket/Version+Files/QS_LatestVersion_WIN.exe',
    });
  });

  it('reads the build settings and falls back to the defaults when unset or blank', () => {
    expect(readHostSettings({})).toEqual(DEFAULT_HOSTS);
    expect(
      readHostSettings({ VITE_PRODUCT_SITE: ' https://p.example ', VITE_COMPANY_SITE: '', VITE_STORAGE_BASE: undefined }),
    ).toEqual({ ...DEFAULT_HOSTS, productSite: 'https://p.example' });
  });
});
