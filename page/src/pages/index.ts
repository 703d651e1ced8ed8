import type { ComponentType } from 'preact';
import type { PageKey } from '../state';
import { WelcomePage } from './welcome/WelcomePage';
import { LicensePage } from './license/LicensePage';
import { QuestionnairePage } from './questionnaire/QuestionnairePage';
import { ConfigurationPage } from './configuration/ConfigurationPage';
import { LocationPage } from './location/LocationPage';
import { InstallingPage } from './installing/InstallingPage';
import { CompletePage } from './complete/CompletePage';

export const PAGES: Record<PageKey, ComponentType> = {
  welcome: WelcomePage,
  license: LicensePage,
  questionnaire: QuestionnairePage,
  configuration: ConfigurationPage,
  location: LocationPage,
  installing: InstallingPage,
  complete: CompletePage,
};
