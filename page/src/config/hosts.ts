/** Web hosts the page links to; set at build time through the VITE_* variables. */
export interface HostSettings {
  productSite: string;
  companySite: string;
  storageBase: string;
}

export const DEFAULT_HOSTS: HostSettings = {
  productSite: 'https://www.quorel-studio.example',
  companySite: 'https://www.quorel.example',
  storageBase: 'https://storage.quorel.example',
};

type Env = Record<string, string | boolean | undefined>;

function setting(env: Env, key: string, fallback: string): string {
  const value = env[key];
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback;
}

export function readHostSettings(env: Env): HostSettings {
  return {
    productSite: setting(env, 'VITE_PRODUCT_SITE', DEFAULT_HOSTS.productSite),
    companySite: setting(env, 'VITE_COMPANY_SITE', DEFAULT_HOSTS.companySite),
    storageBase: setting(env, 'VITE_STORAGE_BASE', DEFAULT_HOSTS.storageBase),
  };
}

export const hostSettings: HostSettings = readHostSettings(import.meta.env);
