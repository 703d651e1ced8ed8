import type { ComponentType } from 'preact';
import type { PageKey } from '../state';
import { WelcomePage } from './WelcomePage';
import { LicensePage } from './LicensePage';
import { QuestionnairePage } from './QuestionnairePage';
import { ConfigurationPage } from './ConfigurationPage';
import { LocationPage } from './LocationPage';
import { InstallingPage } from './InstallingPage';
import { CompletePage } from './CompletePage';

export const PAGES: Record<PageKey, ComponentType> = {
  welcome: WelcomePage,
  license: LicensePage,
  questionnaire: QuestionnairePage,
  configuration: ConfigurationPage,
  location: LocationPage,
  installing: InstallingPage,
  complete: CompletePage,
};
